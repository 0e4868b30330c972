// A line diff of two texts for side-by-side display: rows of [left line, right line, kind],
// kind one of 'same', 'changed', 'removed', 'added'. JSON values are compared pretty-printed,
// so a changed key shows on its own line.

function lines(value) {
  const t = value === null || value === undefined ? '' : String(value);
  try {
    const parsed = JSON.parse(t);
    if (parsed && typeof parsed === 'object') return JSON.stringify(parsed, null, 2).split('\n');
  } catch (e) {
    // not JSON: compared as it is
  }
  return t.split('\n');
}

// Longest common subsequence of lines; values are small (Parameter Store keeps at most 8 KB).
export function diffLines(before, after) {
  const a = lines(before);
  const b = lines(after);
  const n = a.length;
  const m = b.length;
  const common = Array.from({ length: n + 1 }, () => new Array(m + 1).fill(0));
  for (let i = n - 1; i >= 0; i--) {
    for (let j = m - 1; j >= 0; j--) {
      common[i][j] = a[i] === b[j] ? common[i + 1][j + 1] + 1 : Math.max(common[i + 1][j], common[i][j + 1]);
    }
  }
  const rows = [];
  let removed = [];
  let added = [];
  // Removed and added lines between two common ones are paired up as changed lines.
  const flush = () => {
    for (let k = 0; k < Math.max(removed.length, added.length); k++) {
      const left = k < removed.length ? removed[k] : null;
      const right = k < added.length ? added[k] : null;
      rows.push([left, right, left === null ? 'added' : right === null ? 'removed' : 'changed']);
    }
    removed = [];
    added = [];
  };
  let i = 0;
  let j = 0;
  while (i < n || j < m) {
    if (i < n && j < m && a[i] === b[j]) {
      flush();
      rows.push([a[i], b[j], 'same']);
      i++;
      j++;
    } else if (j < m && (i === n || common[i][j + 1] >= common[i + 1][j])) {
      added.push(b[j++]);
    } else {
      removed.push(a[i++]);
    }
  }
  flush();
  return rows;
}
