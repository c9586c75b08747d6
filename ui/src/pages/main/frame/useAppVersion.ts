// The running program's version, asked of the shell once per page.

import { useEffect, useState } from 'react';
import { appVersion } from '../../../bridge';

let asked: Promise<string | null> | null = null;

export function useAppVersion(): string | null {
  const [version, setVersion] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    asked ??= appVersion().then(
      (answer) => (typeof answer === 'string' && answer ? answer : null),
      () => null,
    );
    void asked.then((answer) => live && setVersion(answer));
    return () => {
      live = false;
    };
  }, []);
  return version;
}
