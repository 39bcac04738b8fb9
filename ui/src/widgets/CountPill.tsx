export function countText(count: number): string {
  return count > 99 ? "99+" : String(count);
}

export function CountPill({ count, tone = "accent", label }: { count: number; tone?: "accent" | "muted"; label?: string }) {
  if (!(count > 0)) return null;
  return (
    <span className={`count-pill count-pill-${tone} tnum`} aria-label={label}>
      {countText(count)}
    </span>
  );
}
