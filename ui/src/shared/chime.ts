// The short two-tone chime played with a desktop notification: sine tones of
// 880 Hz and 1174.7 Hz started 0.12 s apart, each 0.22 s long, at volume
// 0.05 falling exponentially to 0.0001 over 0.4 s. One AudioContext serves
// the page; browsers only let it play after a user gesture, so it is created
// or resumed on the first pointer or key press. Failures are ignored.

let ctx: AudioContext | null = null;

function context(): AudioContext | null {
  if (ctx) return ctx;
  const w = window as Window & { AudioContext?: typeof AudioContext; webkitAudioContext?: typeof AudioContext };
  const Ctor = w.AudioContext ?? w.webkitAudioContext;
  if (!Ctor) return null;
  try {
    ctx = new Ctor() as AudioContext;
  } catch {
    ctx = null;
  }
  return ctx;
}

/** Unlocks audio on the first user gesture. */
export function installAudioUnlock(target: Window = window): void {
  const unlock = () => {
    try {
      void context()?.resume();
    } catch {
      // ignored: no audio is not an error
    }
    target.removeEventListener('pointerdown', unlock, true);
    target.removeEventListener('keydown', unlock, true);
  };
  target.addEventListener('pointerdown', unlock, true);
  target.addEventListener('keydown', unlock, true);
}

export function playChime(): void {
  try {
    const c = context();
    if (!c || c.state !== 'running') return;
    const t0 = c.currentTime;
    [880, 1174.7].forEach((freq, i) => {
      const start = t0 + i * 0.12;
      const osc = c.createOscillator();
      const gain = c.createGain();
      osc.type = 'sine';
      osc.frequency.value = freq;
      gain.gain.setValueAtTime(0.05, start);
      gain.gain.exponentialRampToValueAtTime(0.0001, start + 0.4);
      osc.connect(gain).connect(c.destination);
      osc.start(start);
      osc.stop(start + 0.22);
    });
  } catch {
    // ignored
  }
}
