// The product's wide logo, in the variant that reads on the current theme.

import logoDark from '../assets/logo_dm.svg';
import logoLight from '../assets/logo_lm.svg';
import { useIsDarkTheme } from '../lib/theme';

export function Logo({ height }: { height: number }) {
  const dark = useIsDarkTheme();
  return (
    <img src={dark ? logoDark : logoLight} alt="Quillstone" style={{ height, width: 'auto' }} />
  );
}
