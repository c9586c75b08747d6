import { fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { Dialog } from '../../../src/components/Dialog';
import { useEscapeLayer } from '../../../src/lib/escapeLayers';

function Menu({ onClose }: { onClose: () => void }) {
  useEscapeLayer(true, onClose);
  return <div role="menu" />;
}

describe('Dialog', () => {
  it('takes Escape after a menu opened in it, and only when it asks for it', () => {
    const closeMenu = vi.fn();
    const closeDialog = vi.fn();
    const { rerender } = render(
      <Dialog label="Outer" layer={1} onEscape={closeDialog}>
        Outer
      </Dialog>,
    );
    rerender(
      <Dialog label="Outer" layer={1} onEscape={closeDialog}>
        <Menu onClose={closeMenu} />
      </Dialog>,
    );
    fireEvent.keyDown(document, { key: 'Escape' });
    expect([closeMenu.mock.calls.length, closeDialog.mock.calls.length]).toEqual([1, 0]);
    rerender(
      <Dialog label="Outer" layer={1} onEscape={closeDialog}>
        Outer
      </Dialog>,
    );
    fireEvent.keyDown(document, { key: 'Escape' });
    expect(closeDialog).toHaveBeenCalledTimes(1);

    const dismiss = vi.fn();
    rerender(
      <Dialog label="Notes" layer={1} onDismiss={dismiss}>
        Notes
      </Dialog>,
    );
    fireEvent.keyDown(document, { key: 'Escape' });
    expect(dismiss).not.toHaveBeenCalled();
    expect(screen.getByRole('dialog', { name: 'Notes' })).toBeInTheDocument();
  });

  it('keeps clicks and presses inside from reaching the page', () => {
    const page = vi.fn();
    const dismiss = vi.fn();
    render(
      <div onClick={page} onMouseDown={page}>
        <Dialog label="Ask" layer={1} onDismiss={dismiss}>
          <button type="button">Inside</button>
        </Dialog>
      </div>,
    );
    const inside = screen.getByRole('button', { name: 'Inside' });
    fireEvent.mouseDown(inside);
    fireEvent.click(inside);
    expect(page).not.toHaveBeenCalled();
    expect(dismiss).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole('dialog').parentElement!);
    expect(dismiss).toHaveBeenCalledTimes(1);
  });
});
