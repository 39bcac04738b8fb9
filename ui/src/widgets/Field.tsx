import { useId, type InputHTMLAttributes, type ReactNode, type SelectHTMLAttributes } from "react";
import { Icon, type IconName } from "./Icon";

interface Common {
  label: string;
  icon?: IconName;
  suffix?: ReactNode;
  error?: string | undefined;
  hint?: string | undefined;
}

type InputField = Common & { select?: undefined } & InputHTMLAttributes<HTMLInputElement>;
type SelectField = Common & { select: { value: string; label: string }[] } & SelectHTMLAttributes<HTMLSelectElement>;

export function Field(props: InputField | SelectField) {
  const { label, icon, suffix, error, hint, select, ...rest } = props;
  const id = useId();
  const noteId = `${id}-note`;
  const note = error ?? hint;
  return (
    <div className={`field${error ? " field-error" : ""}`}>
      <label htmlFor={id} className="field-label">{label}</label>
      <div className="field-box">
        {icon && <Icon name={icon} size={16} className="field-icon" />}
        {select ? (
          <select id={id} aria-invalid={!!error || undefined} aria-describedby={note ? noteId : undefined} {...(rest as SelectHTMLAttributes<HTMLSelectElement>)}>
            {select.map((o) => (
              <option key={o.value} value={o.value}>{o.label}</option>
            ))}
          </select>
        ) : (
          <input id={id} aria-invalid={!!error || undefined} aria-describedby={note ? noteId : undefined} {...(rest as InputHTMLAttributes<HTMLInputElement>)} />
        )}
        {suffix && <span className="field-suffix">{suffix}</span>}
      </div>
      {note && <div id={noteId} className={error ? "field-error-text" : "field-hint"}>{note}</div>}
    </div>
  );
}
