// The order notebooks and tags are shown in, everywhere: rank ascending as
// numbers; equal ranks by the id text descending, so that among records of
// equal rank the newest (largest id of equal length) comes first. New
// records carry the rank -1 and so come before every moved one.
const idText = (r) => String(r._id ?? r.id ?? '');

// A sort comparator over records with `rank` and `_id` (or `id`).
export function displayOrder(a, b) {
  const d = Number(a.rank) - Number(b.rank);
  if (d !== 0 && !Number.isNaN(d)) return d;
  const x = idText(a);
  const y = idText(b);
  return x < y ? 1 : x > y ? -1 : 0;
}
