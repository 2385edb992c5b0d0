// The connect form's own reading of a typed store domain. It differs from the
// backend's on purpose: any text with a dot passes unchanged (a custom
// domain), and only the verification resolves it.
export const STORE_DOMAIN_SUFFIX = "myshopify.com";
export const TOKEN_PLACEHOLDER = "shpat_" + "x".repeat(32);

export function normalizeShopDomain(text: string): string {
  let d = text.trim().toLowerCase();
  if (d.startsWith("http://")) d = d.slice(7);
  else if (d.startsWith("https://")) d = d.slice(8);
  if (d.endsWith("/")) d = d.slice(0, -1);
  return d.includes(".") ? d : `${d}.${STORE_DOMAIN_SUFFIX}`;
}
