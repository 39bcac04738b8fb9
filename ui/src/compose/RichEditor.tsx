import { EditorContent, useEditor, useEditorState } from "@tiptap/react";
import StarterKit from "@tiptap/starter-kit";
import { useEffect, useRef } from "react";
import { useLang } from "../i18n/LangProvider";
import { Icon, type IconName } from "../widgets/Icon";

export function RichEditor({ valueHtml, onChange, disabled = false }: { valueHtml: string; onChange: (html: string, text: string) => void; disabled?: boolean }) {
  const { t } = useLang();
  const seen = useRef(valueHtml);
  const changed = useRef(onChange);
  changed.current = onChange;
  const editor = useEditor({
    extensions: [StarterKit.configure({ link: { openOnClick: false, autolink: true } })],
    content: valueHtml || "",
    editable: !disabled,
    onUpdate: ({ editor: e }) => {
      const html = e.getHTML();
      if (html === seen.current) return;
      seen.current = html;
      changed.current(html, e.getText());
    },
  });
  useEffect(() => {
    if (!editor || editor.isDestroyed) return;
    if (valueHtml !== editor.getHTML() && valueHtml !== seen.current) {
      seen.current = valueHtml;
      editor.commands.setContent(valueHtml || "", { emitUpdate: false });
    }
  }, [valueHtml, editor]);
  useEffect(() => {
    editor?.setEditable(!disabled);
  }, [disabled, editor]);
  const state = useEditorState({
    editor,
    selector: ({ editor: e }) => ({
      bold: !!e?.isActive("bold"),
      italic: !!e?.isActive("italic"),
      bullet: !!e?.isActive("bulletList"),
      quote: !!e?.isActive("blockquote"),
    }),
  });
  const tool = (icon: IconName, key: string, active: boolean, run: () => void) => (
    <button
      type="button"
      tabIndex={-1}
      className={`tool${active ? " tool-active" : ""}`}
      aria-label={t(key)}
      aria-pressed={active}
      disabled={disabled}
      onMouseDown={(e) => e.preventDefault()}
      onClick={run}
    >
      <Icon name={icon} size={16} />
    </button>
  );
  return (
    <div className="rich-editor">
      <div role="toolbar" aria-label={t("richEditor.toolbarLabel")} className="rich-toolbar">
        {tool("bold", "richEditor.bold", !!state?.bold, () => editor?.chain().focus().toggleBold().run())}
        {tool("italic", "richEditor.italic", !!state?.italic, () => editor?.chain().focus().toggleItalic().run())}
        {tool("menu", "richEditor.bulletList", !!state?.bullet, () => editor?.chain().focus().toggleBulletList().run())}
        {tool("quote", "richEditor.quote", !!state?.quote, () => editor?.chain().focus().toggleBlockquote().run())}
      </div>
      <EditorContent editor={editor} className="rich-area" />
    </div>
  );
}
