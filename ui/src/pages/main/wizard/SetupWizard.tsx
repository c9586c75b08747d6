// The setup wizard in place of the main window's layout: a splash on the
// first run, then the steps with Back, the primary button and the step dots.

import { useEffect, useState } from 'react';
import { ArrowLeft, ArrowRight, Sparkles } from 'lucide-react';
import logoDark from '../../../assets/logo_dm.svg';
import logoLight from '../../../assets/logo_lm.svg';
import { useIsDarkTheme } from '../../../lib/theme';
import { appStore, useAppStore } from '../../pageStore';
import { ModelsStep } from './ModelsStep';
import { FinishStep, FoldersStep, ProfileStep, ThemeStep, WelcomeStep } from './steps';

const STEPS = [WelcomeStep, FoldersStep, ProfileStep, ThemeStep, ModelsStep, FinishStep];
const LAST = STEPS.length - 1;
const SPLASH_MS = 1300;
const FINISH_DELAY_MS = 700;

function WizardSplash() {
  const dark = useIsDarkTheme();
  return (
    <div className="flex flex-1 items-center justify-center">
      <img
        src={dark ? logoDark : logoLight}
        alt="Quillstone"
        className="logo-splash-intro h-[72px] drop-shadow-[0_0_24px_color-mix(in_srgb,var(--color-brand-blue)_35%,transparent)]"
      />
    </div>
  );
}

/** What the primary button does on a step before moving on. */
function fillDraftDefaults(step: number) {
  const {
    onboardingDraft: draft,
    hardwareInfo,
    settings,
    updateOnboardingDraft,
  } = appStore.getState();
  if (step === 2 && !draft.tier)
    updateOnboardingDraft({ tier: hardwareInfo?.recommended_profile ?? 'balanced' });
  if (step === 3 && !draft.theme) updateOnboardingDraft({ theme: settings.theme ?? 'system' });
}

function primaryLabel(step: number, revisit: boolean) {
  if (step === 0) return revisit ? 'Continue' : 'Get started';
  if (step === LAST) return revisit ? 'Save' : 'Get started';
  return 'Continue';
}

export function SetupWizard() {
  const mode = useAppStore((state) => state.onboardingMode);
  const rawStep = useAppStore((state) => state.onboardingStep);
  const [splash, setSplash] = useState(mode === 'first-run');
  const [finishing, setFinishing] = useState(false);
  const step = rawStep >= 0 && rawStep <= LAST ? rawStep : 0;
  const revisit = mode === 'revisit';
  const Step = STEPS[step]!;

  useEffect(() => {
    if (!splash) return;
    const timer = setTimeout(() => setSplash(false), SPLASH_MS);
    return () => clearTimeout(timer);
  }, [splash]);

  useEffect(() => {
    if (!finishing) return;
    const timer = setTimeout(() => void appStore.getState().completeOnboarding(), FINISH_DELAY_MS);
    return () => clearTimeout(timer);
  }, [finishing]);

  const { setOnboardingStep, cancelOnboarding } = appStore.getState();
  const next = () => {
    if (step === LAST) return setFinishing(true);
    fillDraftDefaults(step);
    setOnboardingStep(step + 1);
  };

  if (splash) return <WizardSplash />;
  return (
    <div className="flex min-h-0 flex-1 flex-col bg-[var(--bg-primary)]">
      <div className="min-h-0 flex-1 overflow-y-auto">
        <div key={step} className="wizard-step-enter mx-auto max-w-[960px] px-12 py-8">
          <Step />
        </div>
      </div>
      <nav className="flex justify-center gap-3 pb-4">
        {step > 0 && !finishing && (
          <button
            type="button"
            onClick={() => setOnboardingStep(step - 1)}
            className="flex items-center gap-1.5 rounded-lg border border-[var(--border-color)] bg-transparent px-4 py-2 text-[14px] text-[var(--text-secondary)]"
          >
            <ArrowLeft size={14} />
            Back
          </button>
        )}
        <button
          type="button"
          disabled={finishing}
          onClick={next}
          className={`flex items-center gap-1.5 rounded-lg bg-brand-blue px-5 py-2 text-[14px] font-semibold text-white disabled:cursor-not-allowed disabled:opacity-85 ${finishing ? 'logo-glow-pulse' : ''}`}
        >
          {step === LAST && <Sparkles size={14} />}
          {primaryLabel(step, revisit)}
          {step !== LAST && <ArrowRight size={14} />}
        </button>
      </nav>
      <footer className="flex items-center border-t border-[var(--border-subtle)] px-10 py-5">
        <span className="w-20" />
        <span className="flex flex-1 justify-center gap-1.5" aria-hidden>
          {STEPS.map((_, index) => (
            <span
              key={index}
              className="h-1.5 rounded-[3px] transition-all duration-[250ms]"
              style={{
                width: index === step ? 20 : 6,
                background: index <= step ? 'var(--color-brand-blue)' : 'var(--border-color)',
              }}
            />
          ))}
        </span>
        <button
          type="button"
          onClick={() => void cancelOnboarding()}
          className="w-20 text-right text-[12px] text-[var(--text-tertiary)]"
        >
          {revisit ? 'Cancel' : 'Skip setup'}
        </button>
      </footer>
    </div>
  );
}
