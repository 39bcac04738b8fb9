// Bodies of costly structure in the real window (see shapes-test.ts).
import { STRUCTURE_SHAPES } from "./body-shapes";
import { describeShapes } from "./shapes-test";

describeShapes(STRUCTURE_SHAPES);
