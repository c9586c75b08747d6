// How store actions call the core: a failure is written to the console with
// the action's lead text and turned into a marker, so the action can leave
// its state as it was and resolve normally.

export const FAILED: unique symbol = Symbol('failed');

export async function attempt<T>(
  leadText: string,
  call: () => Promise<T>,
  level: 'error' | 'warn' = 'error',
): Promise<T | typeof FAILED> {
  try {
    return await call();
  } catch (error) {
    console[level](leadText, error);
    return FAILED;
  }
}
