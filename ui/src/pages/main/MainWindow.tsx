// The main window's root: starts the store's loads and buses and follows the
// core, then draws the frame around the chosen view (or the setup wizard's
// place while a setup run is under way).

import { useEffect } from 'react';
import { startMainWindow } from '../../store/eventBuses';
import { appStore, useAppStore } from '../pageStore';
import { followCore } from './followCore';
import { UpdatePrompt } from '../../update/UpdatePrompt';
import { AppModeBanner } from './banners/AppModeBanner';
import { WhatsNewDialog } from './banners/WhatsNewDialog';
import { DuplicatesView } from './duplicates/DuplicatesView';
import { HomeView } from './home/HomeView';
import { IndexView } from './index/IndexView';
import { SettingsView } from './settings/SettingsView';
import { SetupWizard } from './wizard/SetupWizard';
import { Sidebar } from './frame/Sidebar';
import { StatusBar } from './frame/StatusBar';
import { TitleBar } from './frame/TitleBar';
import { ToastStack } from './frame/ToastStack';

/** Gaming mode keeps the page on Home. */
function guardGaming(): () => void {
  const check = () => {
    const { appMode, activeView, setActiveView } = appStore.getState();
    if (appMode === 'gaming' && activeView !== 'home') setActiveView('home');
  };
  check();
  return appStore.subscribe(check);
}

function ViewColumn() {
  const activeView = useAppStore((state) => state.activeView);
  const wide = activeView === 'index';
  return (
    <div
      className="mx-auto px-12 py-8 transition-[max-width] duration-200"
      style={{ maxWidth: wide ? 1180 : 760 }}
    >
      <AppModeBanner />
      {activeView === 'index' ? (
        <IndexView />
      ) : activeView === 'duplicates' ? (
        <DuplicatesView />
      ) : activeView === 'settings' ? (
        <SettingsView />
      ) : (
        <HomeView />
      )}
    </div>
  );
}

export function MainWindow() {
  useEffect(() => {
    const stopGuard = guardGaming();
    const stopBuses = startMainWindow(appStore);
    const stopFollowing = followCore(appStore);
    return () => {
      stopGuard();
      stopBuses();
      stopFollowing();
    };
  }, []);
  const onboarding = useAppStore((state) => state.onboardingMode);

  if (onboarding)
    return (
      <div className="flex h-full flex-col bg-[var(--bg-primary)]">
        <TitleBar />
        <SetupWizard key={onboarding} />
      </div>
    );
  return (
    <div className="flex h-full flex-col bg-[var(--bg-primary)]">
      <TitleBar />
      <div className="flex min-h-0 flex-1 overflow-hidden">
        <Sidebar />
        <main className="page-enter min-w-0 flex-1 overflow-y-auto">
          <ViewColumn />
        </main>
      </div>
      <StatusBar />
      <ToastStack />
      <UpdatePrompt />
      <WhatsNewDialog />
    </div>
  );
}
