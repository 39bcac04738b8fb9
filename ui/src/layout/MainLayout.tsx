import { DesktopLayout } from "./DesktopLayout";
import { PhoneLayout } from "./PhoneLayout";
import { TabletLayout } from "./TabletLayout";
import { useBreakpoint } from "./useBreakpoint";

export function MainLayout() {
  const bp = useBreakpoint();
  if (bp === "desktop") return <DesktopLayout />;
  if (bp === "tablet") return <TabletLayout />;
  return <PhoneLayout />;
}
