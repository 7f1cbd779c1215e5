// Undo and redo of design changes. Each entry is the whole design as it was before a
// change (a design is small), with a label the page shows, e.g. "移动 沙发".
const LIMIT = 200;

const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);

export class History {
  constructor(limit = LIMIT) {
    this.limit = limit;
    this.past = [];
    this.future = [];
  }

  // Records a change from `before` to `after` (both whole designs); nothing when they are
  // equal. Returns whether something was recorded. A change with the same merge key as the
  // one just before it (the arrow presses moving the same pieces, say) joins that step, so
  // that one undo takes back the whole run.
  record(before, after, label, mergeKey = null) {
    if (same(before, after)) return false;
    const last = this.past.at(-1);
    if (mergeKey !== null && last?.mergeKey === mergeKey && this.future.length === 0) {
      last.label = label;
      return true;
    }
    this.past.push({ design: structuredClone(before), label, mergeKey });
    if (this.past.length > this.limit) this.past.shift();
    this.future = [];
    return true;
  }

  // Runs mutate() on the design and records it. When mutate throws, the design is put back
  // as it was and the error goes on to the caller.
  change(design, label, mutate, mergeKey = null) {
    const before = structuredClone(design);
    try {
      mutate();
    } catch (error) {
      Object.assign(design, before);
      throw error;
    }
    return this.record(before, design, label, mergeKey);
  }

  get undoLabel() { return this.past.at(-1)?.label ?? null; }

  get redoLabel() { return this.future.at(-1)?.label ?? null; }

  // The design to show instead of `current`, or null when there is nothing to take back.
  undo(current) {
    return this.step(this.past, this.future, current);
  }

  redo(current) {
    return this.step(this.future, this.past, current);
  }

  step(from, to, current) {
    const entry = from.pop();
    if (!entry) return null;
    to.push({ design: structuredClone(current), label: entry.label, mergeKey: null });
    // A run taken back and given again is over: the next press starts a step of its own.
    const top = this.past.at(-1);
    if (top) top.mergeKey = null;
    return entry.design;
  }

  clear() {
    this.past = [];
    this.future = [];
  }
}
