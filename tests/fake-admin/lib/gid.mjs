// Global ids of the platform: gid://shopify/<Type>/<number>.
export const gid = (type, num) => `gid://shopify/${type}/${num}`;

export function parseGid(id) {
  const m = /^gid:\/\/shopify\/([A-Za-z]+)\/(\d+)(\?.*)?$/.exec(String(id ?? ''));
  return m ? { type: m[1], num: Number(m[2]) } : null;
}

export const gidNum = (id) => parseGid(id)?.num ?? null;
