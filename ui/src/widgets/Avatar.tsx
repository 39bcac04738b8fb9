import { avatarColor, avatarInk, initials } from "./avatar";

export function Avatar({ name, address, image, size = 40, extra = 0 }: { name: string; address: string; image?: string | undefined; size?: number; extra?: number }) {
  return (
    <span className="avatar" style={{ width: size, height: size }} aria-hidden="true">
      {image ? (
        <img className="avatar-img" src={image} alt="" width={size} height={size} />
      ) : (
        <span className="avatar-initials" style={{ background: avatarColor(address), color: avatarInk(address), fontSize: Math.round(size * 0.4) }}>
          {initials(name)}
        </span>
      )}
      {extra > 0 && <span className="avatar-badge tnum">+{extra}</span>}
    </span>
  );
}
