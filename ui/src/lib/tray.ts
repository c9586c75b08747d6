// Whether a tray shows the program's icon, asked when a text that points to
// it is shown (stock GNOME and many Wayland sessions show none, and a panel
// may start later): without one, texts point to the main window and Ctrl+Q.

import { useEffect, useState } from 'react';
import { trayAvailable } from '../bridge';

/** True until the shell says otherwise: most desktops have a tray. */
export function useTrayAvailable(): boolean {
  const [available, setAvailable] = useState(true);
  useEffect(() => {
    let live = true;
    trayAvailable().then(
      (answer) => live && setAvailable(answer),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, []);
  return available;
}

/** How to quit by hand, where this desktop offers it. */
export const quitByHand = (tray: boolean) =>
  tray ? 'Quit from the tray' : 'Quit with Ctrl+Q in the Quillstone window';
