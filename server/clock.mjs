// The service's clock for every duration it measures (liveness, deadlines,
// rate windows): monotonic, so a step of the wall clock changes none of them.
// Wall-clock time is only written into log lines.
export const monotonicNow = () => performance.now();

export const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
