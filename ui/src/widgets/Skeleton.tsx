export function Skeleton({ width, height = 12, round = false }: { width: number | string; height?: number; round?: boolean }) {
  return <span className={`skeleton${round ? " skeleton-round" : ""}`} style={{ width, height }} aria-hidden="true" />;
}

export function RowSkeleton() {
  return (
    <div className="skeleton-row" aria-hidden="true">
      <Skeleton width={40} height={40} round />
      <div className="skeleton-lines">
        <span className="skeleton-line-pair">
          <Skeleton width="45%" />
          <Skeleton width={32} />
        </span>
        <Skeleton width="80%" />
      </div>
    </div>
  );
}

export function BodySkeleton() {
  return (
    <div className="skeleton-body" aria-hidden="true">
      {["92%", "98%", "70%", "85%"].map((w) => (
        <Skeleton key={w} width={w} />
      ))}
    </div>
  );
}
