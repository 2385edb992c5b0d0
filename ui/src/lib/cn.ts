// Joins class lists. Empty and false entries are dropped; when two utility
// classes set the same property (under the same variants), the later wins, so
// a caller's className overrides a component's default.

type ClassValue = string | false | null | undefined | 0;

// Utility prefixes that set one property; the longest match names the group.
const groups: [string, string][] = [
  ["px", "px"], ["py", "py"], ["pt", "pt"], ["pr", "pr"], ["pb", "pb"], ["pl", "pl"], ["ps", "ps"], ["pe", "pe"], ["p", "p"],
  ["mx", "mx"], ["my", "my"], ["mt", "mt"], ["mr", "mr"], ["mb", "mb"], ["ml", "ml"], ["ms", "ms"], ["me", "me"], ["m", "m"],
  ["gap-x", "gap-x"], ["gap-y", "gap-y"], ["gap", "gap"],
  ["min-w", "min-w"], ["max-w", "max-w"], ["min-h", "min-h"], ["max-h", "max-h"], ["w", "w"], ["h", "h"], ["size", "size"],
  ["rounded", "rounded"], ["shadow", "shadow"], ["opacity", "opacity"], ["z", "z"], ["leading", "leading"],
  ["tracking", "tracking"], ["justify", "justify"], ["items", "items"], ["self", "self"], ["cursor", "cursor"],
  ["overflow", "overflow"], ["inset", "inset"], ["top", "top"], ["left", "left"], ["right", "right"], ["bottom", "bottom"],
];
const displays = new Set(["block", "inline-block", "inline", "flex", "inline-flex", "grid", "inline-grid", "hidden", "contents"]);
const positions = new Set(["static", "fixed", "absolute", "relative", "sticky"]);
const textSizes = /^text-(xs|sm|base|lg|xl|[2-9]xl|\[\d[^\]]*\])$/;
const fontWeights = /^font-(thin|extralight|light|normal|medium|semibold|bold|extrabold|black)$/;
const borderWidths = /^border(-[xytrblse])?(-\d+)?$/;

function group(utility: string): string | null {
  if (displays.has(utility)) return "display";
  if (positions.has(utility)) return "position";
  if (textSizes.test(utility)) return "text-size";
  if (utility.startsWith("text-")) return /^text-(left|center|right|justify|start|end)$/.test(utility) ? "text-align" : "text-color";
  if (fontWeights.test(utility)) return "font-weight";
  if (borderWidths.test(utility)) return "border-width" + (utility.match(/^border(-[xytrblse])/)?.[1] ?? "");
  if (/^border-(solid|dashed|dotted|double|none)$/.test(utility)) return "border-style";
  if (utility.startsWith("border-")) return "border-color";
  if (utility.startsWith("bg-")) return "bg";
  for (const [prefix, name] of groups) {
    if (utility === prefix || utility.startsWith(prefix + "-")) return name;
  }
  return null;
}

export function mergeClassNames(...values: ClassValue[]): string {
  const tokens = values.filter(Boolean).join(" ").split(/\s+/).filter(Boolean);
  const seen = new Set<string>();
  const kept: string[] = [];
  for (let i = tokens.length - 1; i >= 0; i--) {
    const token = tokens[i];
    const cut = token.lastIndexOf(":");
    const variants = cut >= 0 ? token.slice(0, cut + 1) : "";
    const utility = (cut >= 0 ? token.slice(cut + 1) : token).replace(/^!/, "").replace(/^-/, "");
    const g = group(utility);
    const key = g ? variants + g : "=" + token;
    if (seen.has(key)) continue;
    seen.add(key);
    kept.push(token);
  }
  return kept.reverse().join(" ");
}

export const cn = mergeClassNames;
