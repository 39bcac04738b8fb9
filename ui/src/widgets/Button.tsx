import type { ButtonHTMLAttributes, ReactNode } from "react";
import { Icon, type IconName } from "./Icon";

export interface ButtonProps extends Omit<ButtonHTMLAttributes<HTMLButtonElement>, "children"> {
  variant?: "primary" | "secondary" | "tertiary" | "danger";
  size?: "md" | "sm";
  icon?: IconName;
  loading?: boolean;
  fullWidth?: boolean;
  children?: ReactNode;
}

export function Button({ variant = "secondary", size = "md", icon, loading = false, fullWidth = false, children, disabled, className, type = "button", ...rest }: ButtonProps) {
  const iconOnly = children === undefined || children === null || children === "";
  const classes = ["btn", `btn-${variant}`, `btn-${size}`, iconOnly ? "btn-icon-only" : "", fullWidth ? "btn-full" : "", className ?? ""]
    .filter(Boolean)
    .join(" ");
  return (
    <button type={type} className={classes} disabled={disabled || loading} aria-busy={loading || undefined} {...rest}>
      {loading ? <span className="btn-spinner" aria-hidden="true" /> : icon ? <Icon name={icon} size={size === "sm" ? 16 : 18} /> : null}
      {!iconOnly && <span className="btn-label">{children}</span>}
    </button>
  );
}
