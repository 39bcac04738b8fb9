import TextAlign from "@tiptap/extension-text-align";
import { EditorContent, useEditor, useEditorState } from "@tiptap/react";
import StarterKit from "@tiptap/starter-kit";
import { useEffect, useRef, useState, type MutableRefObject } from "react";
import { useLang } from "../i18n/LangProvider";
import { Icon, type IconName } from "../widgets/Icon";
import { LinkDialog } from "./LinkDialog";
import "./rich-editor.css";

/**
 * The editor's text as the plain-text part: blocks are joined by a blank
 * line, so an empty paragraph between two others (an empty line typed by
 * the user) would add two more; runs of blank lines become one, which is
 * also what the text turns back into when a draft is opened again.
 */
export function plainText(blocksText: string): string {
  return blocksText.replace(/\n{3,}/g, "\n\n");
}

export interface RichEditorControls {
  /**
   * Puts in the text a message opens with: in place of a blank text (the
   * cursor at its start), else below what the person already typed (the
   * cursor where it was; the change is reported). Answers which it did.
   */
  fill(html: string): "replaced" | "below";
}

interface RichEditorProps {
  valueHtml: string;
  onChange: (html: string, text: string) => void;
  disabled?: boolean;
  /** Takes the focus at the start of the text as it appears. */
  autoFocus?: boolean;
  /** Text typed before the editor appeared, typed in once it has the focus. */
  typedBefore?: () => string;
  controls?: MutableRefObject<RichEditorControls | null>;
}

export function RichEditor({ valueHtml, onChange, disabled = false, autoFocus = false, typedBefore, controls }: RichEditorProps) {
  const { t } = useLang();
  const seen = useRef(valueHtml);
  const changed = useRef(onChange);
  changed.current = onChange;
  // The range the link dialog replaces, taken when it opens: the dialog's
  // fields hold the focus meanwhile.
  const [linking, setLinking] = useState<{ from: number; to: number; text: string } | null>(null);
  const editor = useEditor({
    extensions: [
      StarterKit.configure({ link: { openOnClick: false, autolink: true } }),
      TextAlign.configure({ types: ["heading", "paragraph"] }),
    ],
    content: valueHtml || "",
    editable: !disabled,
    onUpdate: ({ editor: e }) => {
      const html = e.getHTML();
      if (html === seen.current) return;
      seen.current = html;
      changed.current(html, plainText(e.getText()));
    },
  });
  // At once, not on the next frame as the framework's own focus does: keys
  // typed as the editor appears are the person's first words.
  const focusedOnce = useRef(false);
  useEffect(() => {
    if (!autoFocus || focusedOnce.current || !editor || editor.isDestroyed) return;
    focusedOnce.current = true;
    editor.commands.setTextSelection(0);
    editor.view.focus();
    // The early words go in as typing does, through the page's own editing:
    // a change made beside it leaves the page's cursor before them.
    const early = typedBefore?.() ?? "";
    if (early && !document.execCommand("insertText", false, early)) editor.view.dispatch(editor.state.tr.insertText(early));
  }, [autoFocus, editor, typedBefore]);
  useEffect(() => {
    if (!controls || !editor) return;
    controls.current = {
      fill(html) {
        if (editor.isDestroyed || editor.state.doc.textContent.trim() === "") {
          seen.current = html;
          if (!editor.isDestroyed) {
            const typing = editor.view.hasFocus();
            editor.commands.setContent(html || "", { emitUpdate: false });
            if (typing) editor.commands.setTextSelection(0);
          }
          return "replaced";
        }
        if (html) editor.commands.insertContentAt(editor.state.doc.content.size, html, { updateSelection: false });
        return "below";
      },
    };
    return () => {
      controls.current = null;
    };
  }, [controls, editor]);
  useEffect(() => {
    if (!editor || editor.isDestroyed) return;
    if (valueHtml !== editor.getHTML() && valueHtml !== seen.current) {
      seen.current = valueHtml;
      // Text taken over while the person types (a quote arriving under
      // what they wrote) leaves the cursor where they were.
      const typing = editor.view.hasFocus();
      const { from, to } = editor.state.selection;
      editor.commands.setContent(valueHtml || "", { emitUpdate: false });
      if (typing) editor.commands.setTextSelection({ from, to });
    }
  }, [valueHtml, editor]);
  // Locking or unlocking the editor is no edit of the text: it reports no
  // change (the composer would take it for the person's own).
  useEffect(() => {
    editor?.setEditable(!disabled, false);
  }, [disabled, editor]);
  const state = useEditorState({
    editor,
    selector: ({ editor: e }) => ({
      bold: !!e?.isActive("bold"),
      italic: !!e?.isActive("italic"),
      bullet: !!e?.isActive("bulletList"),
      center: !!e?.isActive({ textAlign: "center" }),
      link: !!e?.isActive("link"),
      quote: !!e?.isActive("blockquote"),
    }),
  });

  const toggleCenter = () => {
    if (!editor) return;
    const chain = editor.chain().focus();
    if (editor.isActive({ textAlign: "center" })) chain.setTextAlign("left").run();
    else chain.setTextAlign("center").run();
  };
  const onLink = () => {
    if (!editor) return;
    if (editor.isActive("link")) {
      editor.chain().focus().extendMarkRange("link").unsetLink().run();
      return;
    }
    const { from, to } = editor.state.selection;
    setLinking({ from, to, text: editor.state.doc.textBetween(from, to, " ") });
  };
  const insertLink = (text: string, href: string) => {
    const range = linking;
    setLinking(null);
    if (!editor || !range) return;
    // The plain space after the link ends it: typing goes on outside it.
    editor
      .chain()
      .focus()
      .insertContentAt({ from: range.from, to: range.to }, [
        { type: "text", text, marks: [{ type: "link", attrs: { href } }] },
        { type: "text", text: " " },
      ])
      .unsetMark("link")
      .run();
  };

  const tool = (icon: IconName, key: string, active: boolean, run: () => void) => (
    <button
      type="button"
      tabIndex={-1}
      className={`tool${active ? " tool-active" : ""}`}
      aria-label={t(key)}
      title={t(key)}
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
        {tool("list-bullet", "richEditor.bulletList", !!state?.bullet, () => editor?.chain().focus().toggleBulletList().run())}
        {tool("align-center", "richEditor.alignCenter", !!state?.center, toggleCenter)}
        {tool("link", "richEditor.link", !!state?.link, onLink)}
        {tool("quote", "richEditor.quote", !!state?.quote, () => editor?.chain().focus().toggleBlockquote().run())}
      </div>
      <EditorContent editor={editor} className="rich-area" />
      {linking && (
        <LinkDialog
          initialText={linking.text}
          onInsert={insertLink}
          onClose={() => {
            setLinking(null);
            editor?.commands.focus();
          }}
        />
      )}
    </div>
  );
}
