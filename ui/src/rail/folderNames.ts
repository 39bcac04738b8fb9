// The dictionary keys of the folders the interface names itself, by their
// special use; any other folder shows its own name.
export const FOLDER_LABEL: Record<string, string> = {
  inbox: "folders.inbox",
  sent: "folders.sent",
  drafts: "folders.drafts",
  archive: "folders.archive",
  junk: "folders.junk",
  trash: "folders.trash",
};
