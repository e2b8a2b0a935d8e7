// How the panel dates an item: recent items by how long ago, older ones by
// their local clock time, with "昨天" or the month and day in front once they
// leave today. The year is never shown: the history rarely reaches back that
// far, and the row has little room.

const MINUTE_MS = 60_000;
const HOUR_MS = 3_600_000;
const DAY_MS = 86_400_000;

const two = (n) => String(n).padStart(2, '0');

const sameLocalDay = (a, b) =>
  a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();

// t and now are Unix milliseconds; now defaults to the current time. A time in
// the future reads "刚刚", so a peer whose clock runs ahead shows nothing odd.
export function formatRelativeTime(t, now = Date.now()) {
  const d = now - t;
  if (d < MINUTE_MS) return '刚刚';
  if (d < HOUR_MS) return `${Math.floor(d / MINUTE_MS)} 分钟前`;
  const at = new Date(t);
  const hm = `${two(at.getHours())}:${two(at.getMinutes())}`;
  if (sameLocalDay(at, new Date(now))) return hm;
  // "Yesterday" is the calendar day of the moment one day back, which keeps the
  // rule simple across a daylight-saving change.
  if (sameLocalDay(at, new Date(now - DAY_MS))) return `昨天 ${hm}`;
  return `${two(at.getMonth() + 1)}-${two(at.getDate())} ${hm}`;
}
