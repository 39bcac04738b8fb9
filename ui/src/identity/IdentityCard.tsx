import { useEffect, useState } from "react";
import { backend, heldIdentities, identityById } from "../bridge/backend";
import { notifyListsChanged } from "../bridge/events";
import { useIdentityCache } from "../bridge/useIdentities";
import { useLang } from "../i18n/LangProvider";
import { useApp } from "../shell/AppProvider";
import { useToast } from "../shell/ToastProvider";
import { Avatar } from "../widgets/Avatar";
import { avatarColor } from "../widgets/avatar";
import { Button } from "../widgets/Button";
import "./identity.css";
import { Icon } from "../widgets/Icon";
import { Modal } from "../widgets/Modal";
import { MergePicker, preloadMergeChoice } from "./MergePicker";

type Candidate = { identityId: string; name: string; address: string; reason: string };

/** The person's name, and renaming it in place. */
function NameEditor({ identityId, name, onRenamed }: { identityId: string; name: string; onRenamed: (name: string) => void }) {
  const { t } = useLang();
  const toast = useToast();
  const [editing, setEditing] = useState(false);
  const [draftName, setDraftName] = useState("");
  const [renaming, setRenaming] = useState(false);

  const saveName = async () => {
    const next = draftName.trim();
    if (!next || next === name) {
      setEditing(false);
      return;
    }
    setRenaming(true);
    try {
      await backend.renameIdentity(identityId, next);
      onRenamed(next);
      setEditing(false);
    } catch {
      toast.show({ text: t("identity.renameFailed") });
    } finally {
      setRenaming(false);
    }
  };

  if (!editing)
    return (
      <button type="button" className="identity-name" title={t("identity.editName")} onClick={() => { setDraftName(name); setEditing(true); }}>
        {name} <Icon name="compose" size={14} />
      </button>
    );
  return (
    <span className="identity-rename">
      <input
        autoFocus
        value={draftName}
        placeholder={t("identity.namePlaceholder")}
        aria-label={t("identity.namePlaceholder")}
        disabled={renaming}
        onChange={(e) => setDraftName(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Enter") void saveName();
          else if (e.key === "Escape") {
            e.stopPropagation();
            setEditing(false);
          }
        }}
      />
      <Button size="sm" disabled={renaming} onClick={() => void saveName()}>{t("common.save")}</Button>
      <Button size="sm" disabled={renaming} onClick={() => setEditing(false)}>{t("common.cancel")}</Button>
    </span>
  );
}

export function IdentityCard({ identityId }: { identityId: string }) {
  const { t } = useLang();
  const toast = useToast();
  const { closeOverlay, openOverlay, selectConversation } = useApp();
  const [conv, setConv] = useState<{ id: string | null; muted: boolean }>({ id: null, muted: false });
  const [muting, setMuting] = useState(false);
  const [candidates, setCandidates] = useState<Candidate[]>([]);
  const [dismissed, setDismissed] = useState<Set<string>>(new Set());
  const [picker, setPicker] = useState(false);
  const [splitting, setSplitting] = useState<string | null>(null);
  const [merging, setMerging] = useState(false);
  const [savedName, setSavedName] = useState<string | null>(null);
  useIdentityCache();

  useEffect(() => {
    setPicker(false);
    setSplitting(null);
    setMerging(false);
    setMuting(false);
    setDismissed(new Set());
    setSavedName(null);
    setConv({ id: null, muted: false });
    setCandidates([]);
    let alive = true;
    backend.listConversations("all", null, null).then(
      (rows) => {
        if (!alive) return;
        const row = rows.find((r) => r.identityId === identityId);
        setConv({ id: row?.id ?? null, muted: row?.muted ?? false });
      },
      () => {},
    );
    backend.mergeCandidates(identityId).then((c) => alive && setCandidates(c), () => {});
    // The card shows the person with every address, which only the whole
    // list carries (a list row knows the primary one alone), and the merge
    // picker wants every person too. A long answer in a large mailbox (a
    // second for a hundred thousand), so it is begun with the card when it
    // is not held yet: what the cache holds shows meanwhile, and the answer
    // shows when it comes. Once held, splits, merges and renames keep it.
    if (!heldIdentities()) backend.listIdentities().catch(() => {});
    preloadMergeChoice(identityId);
    return () => {
      alive = false;
    };
  }, [identityId]);

  const identity = identityById(identityId);
  const name = savedName ?? identity.name;
  const busy = merging || splitting !== null;
  const suggestion = candidates.find((c) => !dismissed.has(c.identityId));

  const split = async (address: string) => {
    if (busy) return;
    setSplitting(address);
    try {
      await backend.splitIdentity(address, null);
    } catch {
      setSplitting(null);
      toast.show({ text: t("identity.splitFailed") });
      return;
    }
    await backend.listIdentities().catch(() => {});
    notifyListsChanged();
    setSplitting(null);
    toast.show({ text: t("identity.splitDone") });
  };
  const merge = async (intoId: string, intoName: string) => {
    if (busy) return;
    setMerging(true);
    try {
      await backend.mergeIdentities(identityId, intoId);
    } catch {
      setMerging(false);
      toast.show({ text: t("identity.mergeFailed") });
      return;
    }
    await backend.listIdentities().catch(() => {});
    // The merged identity's conversation is gone, its messages moved.
    notifyListsChanged();
    setMerging(false);
    setPicker(false);
    toast.show({ text: t("identity.merged", { name: intoName }) });
    openOverlay({ kind: "identity", identityId: intoId });
  };
  const mute = async () => {
    if (!conv.id || muting) return;
    const next = !conv.muted;
    setMuting(true);
    try {
      await backend.muteAndPush(conv.id, next);
      setConv((c) => ({ ...c, muted: next }));
      toast.show({ text: t(next ? "identity.muted" : "identity.unmuted") });
    } catch {
      toast.show({ text: t("identity.muteFailed") });
    } finally {
      setMuting(false);
    }
  };

  return (
    <Modal title="Собеседник" onClose={closeOverlay}>
      <div className="identity-card" data-identity-id={identityId} style={{ borderLeftColor: avatarColor(identity.primaryAddress) }}>
        <div className="identity-head">
          <Avatar name={name} address={identity.primaryAddress} size={40} />
          <NameEditor key={identityId} identityId={identityId} name={name} onRenamed={setSavedName} />
          <p className="muted">{t("identityCard.statsUnknown")}</p>
        </div>
        <h3>Адреса</h3>
        {identity.addresses.map((a, i) => (
          <div key={a} className="identity-address" data-address={a}>
            <span className="dot" style={{ background: avatarColor(a) }} />
            <span>{a}</span>
            {i === 0 ? (
              <span className="mark">осн.</span>
            ) : (
              <Button size="sm" disabled={busy} onClick={() => void split(a)}>
                {splitting === a ? t("identity.splitting") : t("identity.split")}
              </Button>
            )}
          </div>
        ))}
        <Button disabled={busy} onClick={() => setPicker((p) => !p)}>{t("identity.merge")}</Button>
        {picker && <MergePicker excludeId={identityId} busy={busy} onCancel={() => setPicker(false)} onPick={(i) => void merge(i.id, i.name)} />}
        {suggestion && (
          <div className="identity-suggestion">
            <span>{t("identity.mergeSuggestion", { address: suggestion.address })}</span>
            <Button size="sm" onClick={() => setDismissed((s) => new Set([...s, suggestion.identityId]))}>{t("identity.dismissSuggestion")}</Button>
            <Button size="sm" disabled={busy} onClick={() => void merge(suggestion.identityId, suggestion.name)}>{t("identity.mergeShort")}</Button>
          </div>
        )}
        <div className="identity-actions">
          <Button disabled={!conv.id || muting} onClick={() => void mute()}>{t(conv.muted ? "identity.unmute" : "identity.mute")}</Button>
          <Button
            variant="primary"
            disabled={!conv.id}
            onClick={() => {
              if (!conv.id) return;
              selectConversation(conv.id);
              closeOverlay();
            }}
          >
            {t("identity.openDialog")}
          </Button>
        </div>
      </div>
    </Modal>
  );
}
