// Display helpers shared by the screens.

/** "-" for 0 or nothing; otherwise local "YYYY-MM-DD HH:mm". */
export function formatTimestamp(ms: number | null | undefined): string {
  if (!ms) return '-';
  const d = new Date(ms);
  const p = (n: number) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())} ${p(d.getHours())}:${p(d.getMinutes())}`;
}
