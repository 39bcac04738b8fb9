// Bodies of very many cheap parts, and of very much ordinary text, in the
// real window (see shapes-test.ts).
import { WIDE_SHAPES } from "./body-shapes";
import { describeShapes } from "./shapes-test";

describeShapes(WIDE_SHAPES);
