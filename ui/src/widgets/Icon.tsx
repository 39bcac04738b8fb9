// One 24 × 24 stroked path per name, in the current text colour.
const PATHS = {
  search: "M11 4a7 7 0 1 0 0 14 7 7 0 0 0 0-14zM20 20l-4-4",
  compose: "M4 20h4L19 9l-4-4L4 16v4zM13.5 6.5l4 4",
  back: "M15 5l-7 7 7 7",
  more: "M5 12h.01M12 12h.01M19 12h.01",
  attachment: "M20 11l-8.5 8.5a5 5 0 0 1-7-7L13 4a3.5 3.5 0 0 1 5 5l-8.5 8.5a2 2 0 0 1-3-3L14 7",
  flag: "M5 21V4h11l-2 4 2 4H5",
  archive: "M3 5h18v4H3zM5 9v10h14V9M10 13h4",
  trash: "M4 7h16M9 7V4h6v3M6 7l1 13h10l1-13",
  "chevron-down": "M6 9l6 6 6-6",
  "chevron-right": "M9 6l6 6-6 6",
  check: "M5 12l5 5L20 7",
  settings: "M12 9a3 3 0 1 0 0 6 3 3 0 0 0 0-6zM12 2v3M12 19v3M2 12h3M19 12h3M4.9 4.9l2.1 2.1M17 17l2.1 2.1M4.9 19.1L7 17M17 7l2.1-2.1",
  plus: "M12 5v14M5 12h14",
  reply: "M10 8L5 12l5 4M5 12h9a5 5 0 0 1 5 5v1",
  "reply-all": "M12 8l-4 4 4 4M7 8l-4 4 4 4M8 12h7a5 5 0 0 1 5 5v1",
  forward: "M14 8l5 4-5 4M19 12h-9a5 5 0 0 0-5 5v1",
  eye: "M2 12s3.5-7 10-7 10 7 10 7-3.5 7-10 7S2 12 2 12zM12 9a3 3 0 1 0 0 6 3 3 0 0 0 0-6z",
  "eye-off": "M3 3l18 18M10.6 6.1A9.7 9.7 0 0 1 12 6c6.5 0 10 6 10 6a17 17 0 0 1-3.2 3.9M6.6 6.6A17 17 0 0 0 2 12s3.5 6 10 6a9.6 9.6 0 0 0 4.4-1",
  send: "M21 3L10 14M21 3l-7 18-4-7-7-4 18-7z",
  pin: "M9 4h6l-1 6 4 3v2H6v-2l4-3-1-6zM12 15v6",
  mute: "M11 5L6 9H3v6h3l5 4V5zM16 9l5 6M21 9l-5 6",
  warning: "M12 3l10 18H2L12 3zM12 10v5M12 18h.01",
  offline: "M2 8.5a15 15 0 0 1 4.5-2.8M9.5 5.2A15 15 0 0 1 22 8.5M5 12a10 10 0 0 1 3-1.9M15 10.4a10 10 0 0 1 4 1.6M8.5 15.5a5 5 0 0 1 7 0M12 19h.01M3 3l18 18",
  download: "M12 4v11M7 10l5 5 5-5M5 20h14",
  close: "M6 6l12 12M18 6L6 18",
  menu: "M4 6h16M4 12h16M4 18h16",
  filter: "M4 5h16l-6 7v6l-4 2v-8L4 5z",
  sync: "M20 11a8 8 0 0 0-14.6-4.5L4 8M4 4v4h4M4 13a8 8 0 0 0 14.6 4.5L20 16M20 20v-4h-4",
  chat: "M5 5h14a2 2 0 0 1 2 2v8a2 2 0 0 1-2 2h-8l-5 4v-4H5a2 2 0 0 1-2-2V7a2 2 0 0 1 2-2z",
  sidebar: "M4 5h16v14H4zM9 5v14",
  smile: "M12 3a9 9 0 1 0 0 18 9 9 0 0 0 0-18zM8 14s1.5 2 4 2 4-2 4-2M9 9.5h.01M15 9.5h.01",
  bulb: "M9 18h6M10 21h4M12 3a6 6 0 0 0-3.5 10.9c.6.5 1 1.2 1 2.1h5c0-.9.4-1.6 1-2.1A6 6 0 0 0 12 3z",
  image: "M4 5h16v14H4zM4 16l5-5 4 4 2-2 5 5M15.5 9.5h.01",
  dot: "M12 9a3 3 0 1 0 0 6 3 3 0 0 0 0-6z",
  bold: "M7 5h6a3.5 3.5 0 0 1 0 7H7zM7 12h7a3.5 3.5 0 0 1 0 7H7z",
  italic: "M10 5h8M6 19h8M14 5l-4 14",
  "list-bullet": "M9 6h11M9 12h11M9 18h11M4.5 6h.01M4.5 12h.01M4.5 18h.01",
  "align-center": "M4 6h16M7 12h10M5 18h14",
  link: "M10 14a4 4 0 0 0 5.7 0l3-3a4 4 0 0 0-5.7-5.7l-1 1M14 10a4 4 0 0 0-5.7 0l-3 3a4 4 0 0 0 5.7 5.7l1-1",
  quote: "M6 17c-1.5-1-2-2.5-2-4.5C4 9 6 7 9 6l.5 1.5C8 8.3 7.2 9.4 7.2 11H10v6H6zM15 17c-1.5-1-2-2.5-2-4.5C13 9 15 7 18 6l.5 1.5c-1.5.8-2.3 1.9-2.3 3.5H19v6h-4z",
} as const;

export type IconName = keyof typeof PATHS;
export const ICON_NAMES = Object.keys(PATHS) as IconName[];

export function Icon({ name, size = 20, title, className }: { name: IconName; size?: number; title?: string; className?: string }) {
  const labelled = title !== undefined && title !== "";
  return (
    <svg
      className={className ? `icon ${className}` : "icon"}
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth={1.8}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden={labelled ? undefined : true}
      role={labelled ? "img" : undefined}
      aria-label={labelled ? title : undefined}
      focusable="false"
      data-icon={name}
    >
      {labelled && <title>{title}</title>}
      <path d={PATHS[name]} />
    </svg>
  );
}
