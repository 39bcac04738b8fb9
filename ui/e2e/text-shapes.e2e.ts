// Bodies of long text without a place to break a line, in the real window
// (see shapes-test.ts).
import { TEXT_SHAPES } from "./body-shapes";
import { describeShapes } from "./shapes-test";

describeShapes(TEXT_SHAPES);
