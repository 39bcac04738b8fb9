import { expect, test } from "vitest";
import { appendOperator, stripOperators } from "./operators";

test.each([
  ["", ""],
  ["  Анна   Петрова ", "анна петрова"],
  ["is:unread", ""],
  ["from:ivan has:attachment отчёт", "отчёт"],
  ["subject:x to:y in:inbox Maria", "maria"],
  ["From:ivan Maria", "from:ivan maria"],
  ["fromage", "fromage"],
])("stripOperators(%j) = %j", (q, free) => expect(stripOperators(q)).toBe(free));

test.each([
  ["", "from:", "from:"],
  ["отчёт", "is:unread", "отчёт is:unread"],
  ["отчёт ", "in:", "отчёт in:"],
])("appendOperator(%j, %j)", (q, op, out) => expect(appendOperator(q, op)).toBe(out));
