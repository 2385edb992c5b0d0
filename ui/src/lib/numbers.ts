// Numbers as the interface writes them, whatever the environment's locale
// (the window runs under C.UTF-8, where the locale groups nothing): whole
// numbers with "," between groups of three digits, as the store's own
// counts come from the backend.
export function grouped(n: number): string {
  if (!Number.isFinite(n)) return String(n);
  const whole = Math.trunc(n);
  const digits = groupedDigits(String(Math.abs(whole)));
  return whole < 0 ? "-" + digits : digits;
}

// A text of decimal digits grouped the same way, however long.
export const groupedDigits = (digits: string) => digits.replace(/\B(?=(\d{3})+(?!\d))/g, ",");

// "1 product", "2 products", "12,601 rows": a count with its noun in the
// right number.
export function counted(n: number, singular: string, pluralForm = singular + "s"): string {
  return `${grouped(n)} ${nounFor(n, singular, pluralForm)}`;
}

// The noun for a count, also one the backend wrote already grouped ("1,204").
export const nounFor = (count: number | string, singular: string, pluralForm = singular + "s") =>
  count === 1 || count === "1" ? singular : pluralForm;
