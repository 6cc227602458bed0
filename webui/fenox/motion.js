// The dot-size springs and the slot allocator that keeps each voice on the same display slot.

export const MAX_SUBSTEP = 1 / 120;
export const MAX_SUBSTEPS = 200;

export class SpringArray {
  constructor(length, stiffness = 120, damping = 1) {
    this.values = new Float32Array(length);
    this.targets = new Float32Array(length);
    this.velocities = new Float32Array(length);
    this.stiffness = stiffness;
    this.damping = damping;
  }

  setTarget(i, t) { this.targets[i] = t; }
  reset(i, v) { this.values[i] = v; this.targets[i] = v; this.velocities[i] = 0; }
  impulse(i, a) { this.velocities[i] += a; }

  step(dt) {
    if (!(dt > 0)) return;
    const n = Math.min(MAX_SUBSTEPS, Math.ceil(dt / MAX_SUBSTEP));
    const h = Math.min(MAX_SUBSTEP, dt / n);
    const k = this.stiffness;
    const c = 2 * Math.sqrt(k) * this.damping;
    const { values, targets, velocities } = this;
    for (let s = 0; s < n; ++s) {
      for (let i = 0; i < values.length; ++i) {
        const a = -k * (values[i] - targets[i]) - c * velocities[i];
        velocities[i] += a * h;
        values[i] += velocities[i] * h;
      }
    }
  }
}

export const EMPTY = -1;

export class SlotAllocator {
  constructor(capacity) {
    this.ids = new Array(capacity).fill(EMPTY);
    this.claimed = new Array(capacity).fill(false);
  }

  beginFrame() { this.claimed.fill(false); }

  // { slot, isNew }; slot -1 when every slot is taken.
  acquire(id) {
    const held = this.ids.indexOf(id);
    if (held >= 0) { this.claimed[held] = true; return { slot: held, isNew: false }; }
    const free = this.ids.indexOf(EMPTY);
    if (free < 0) return { slot: -1, isNew: false };
    this.ids[free] = id;
    this.claimed[free] = true;
    return { slot: free, isNew: true };
  }

  releaseUnclaimed(callback) {
    for (let i = 0; i < this.ids.length; ++i) {
      if (this.ids[i] !== EMPTY && !this.claimed[i]) {
        const id = this.ids[i];
        this.ids[i] = EMPTY;
        callback?.(i, id);
      }
    }
  }

  idAt(slot) { return this.ids[slot]; }
  slotOf(id) { return this.ids.indexOf(id); }
  clear() { this.ids.fill(EMPTY); this.claimed.fill(false); }
}
