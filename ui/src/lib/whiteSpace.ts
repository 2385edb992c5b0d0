// Unicode's White_Space characters, the set the backend's planners trim by.
// Not JavaScript's trim: that one keeps U+0085 and drops U+FEFF, so a cell
// trimmed here would be looked up otherwise than the planner reads it.
const WHITE_SPACE = "\t\n\v\f\r \u0085\u00A0\u1680\u2000-\u200A\u2028\u2029\u202F\u205F\u3000";
const EDGE_WHITE_SPACE = new RegExp(`^[${WHITE_SPACE}]+|[${WHITE_SPACE}]+$`, "g");

export const trimWhiteSpace = (s: string) => s.replace(EDGE_WHITE_SPACE, "");
