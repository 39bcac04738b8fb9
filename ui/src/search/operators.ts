// The free text of a query, for matching people by name: the operator terms
// go to the engine's query language, not to the name match. The prefixes are
// compared as typed (lower case), as the engine reads them.
const OPERATOR_PREFIXES = ["from:", "to:", "subject:", "in:", "has:", "is:"];

export const OPERATOR_CHIPS = ["from:", "to:", "subject:", "has:attachment", "is:unread", "in:"] as const;

export function stripOperators(query: string): string {
  return query
    .split(/\s+/u)
    .filter((piece) => piece !== "" && !OPERATOR_PREFIXES.some((p) => piece.startsWith(p)))
    .join(" ")
    .toLowerCase();
}

export function appendOperator(query: string, op: string): string {
  if (query === "" || query.endsWith(" ")) return query + op;
  return `${query} ${op}`;
}
