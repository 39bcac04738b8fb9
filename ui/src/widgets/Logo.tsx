export function Logo({ size = 22, wordmark = true }: { size?: number; wordmark?: boolean }) {
  return (
    <span className="logo" role="img" aria-label="Ostrakon">
      <svg width={size} height={size} viewBox="0 0 32 32" aria-hidden="true" focusable="false">
        <rect width="32" height="32" rx="8" fill="var(--accent-ink)" />
        <path d="M9 10h14a3 3 0 0 1 3 3v6a3 3 0 0 1-3 3h-8l-5 4v-4H9a3 3 0 0 1-3-3v-6a3 3 0 0 1 3-3z" fill="#fff" />
      </svg>
      {wordmark && (
        <span className="logo-wordmark" aria-hidden="true">
          ostra<span className="logo-chip">kon</span>
        </span>
      )}
    </span>
  );
}
