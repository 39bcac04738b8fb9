import { useEffect, useState } from "react";

export type Breakpoint = "phone" | "tablet" | "desktop";

export function breakpointOf(width: number): Breakpoint {
  if (width < 700) return "phone";
  if (width < 1024) return "tablet";
  return "desktop";
}

export function useWindowWidth(): number {
  const [width, setWidth] = useState(() => window.innerWidth);
  useEffect(() => {
    const onResize = () => setWidth(window.innerWidth);
    window.addEventListener("resize", onResize);
    return () => window.removeEventListener("resize", onResize);
  }, []);
  return width;
}

export function useBreakpoint(): Breakpoint {
  return breakpointOf(useWindowWidth());
}
