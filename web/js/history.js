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
  // equal. Returns whether something was recorded.
  record(before, after, label) {
    if (same(before, after)) return false;
    this.past.push({ design: structuredClone(before), label });
    if (this.past.length > this.limit) this.past.shift();
    this.future = [];
    return true;
  }

  // Runs mutate() on the design and records it. When mutate throws, the design is put back
  // as it was and the error goes on to the caller.
  change(design, label, mutate) {
    const before = structuredClone(design);
    try {
      mutate();
    } catch (error) {
      Object.assign(design, before);
      throw error;
    }
    return this.record(before, design, label);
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
    to.push({ design: structuredClone(current), label: entry.label });
    return entry.design;
  }

  clear() {
    this.past = [];
    this.future = [];
  }
}
