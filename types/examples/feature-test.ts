// A product page's use of the desktop bridge: every call is feature-tested, so the same
// code runs in an ordinary browser (no bridge) and in every version of the desktop app.
import type { NoxaCallAction, NoxaColorScheme, NoxaDesktop, NoxaReadiness } from "../noxa-desktop";

function desktop(): Readonly<NoxaDesktop> | undefined {
  return window.__NOXA_DESKTOP__;
}

export async function showUnread(unread: number): Promise<void> {
  const bridge = desktop();
  if (bridge && typeof bridge.setBadge === "function") {
    const answer = await bridge.setBadge(unread > 0 ? unread : null);
    if (!answer.applied) console.warn("badge not applied:", answer.reason);
    return;
  }
  document.title = unread > 0 ? `(${unread}) NOXA` : "NOXA";
}

export async function announce(title: string, body: string, href: string): Promise<boolean> {
  const bridge = desktop();
  if (!bridge) {
    if ("Notification" in window && Notification.permission === "granted") {
      new Notification(title, { body });
      return true;
    }
    return false;
  }
  try {
    const answer = await bridge.notify({ title, body, href });
    return answer.delivered;
  } catch (error: unknown) {
    // Rejections carry a plain string: an argument error or a refused origin.
    console.error(typeof error === "string" ? error : String(error));
    return false;
  }
}

export function followRoutes(route: (href: string) => void): () => void {
  const bridge = desktop();
  return bridge ? bridge.onNavigate((href) => route(new URL(href).pathname)) : () => {};
}

export function followTheme(apply: (scheme: NoxaColorScheme) => void): () => void {
  const bridge = desktop();
  if (bridge && bridge.version >= 4) {
    apply(bridge.colorScheme);
    return bridge.onThemeChange(apply);
  }
  const query = window.matchMedia("(prefers-color-scheme: dark)");
  const listener = (event: MediaQueryListEvent) => apply(event.matches ? "dark" : "light");
  apply(query.matches ? "dark" : "light");
  query.addEventListener("change", listener);
  return () => query.removeEventListener("change", listener);
}

export async function mayStartCall(): Promise<boolean> {
  const bridge = desktop();
  if (!bridge || typeof bridge.mediaReadiness !== "function") return true;
  const readiness: NoxaReadiness = await bridge.mediaReadiness();
  switch (readiness.state) {
    case "ready":
      return true;
    case "missing":
      console.warn(readiness.reason, readiness.missing.join(", "));
      return false;
    case "unknown":
      return true;
  }
}

export async function ring(callId: string, caller: string, answer: (action: NoxaCallAction) => void) {
  const bridge = desktop();
  if (!bridge || typeof bridge.callRing !== "function") return;
  // Subscribing first gives the ring notification its answer buttons.
  const stopListening = bridge.onCallAction((id, action) => {
    if (id === callId) answer(action);
  });
  const result = await bridge.callRing({
    callId,
    title: caller,
    body: "Incoming video call",
    acceptLabel: "Accept",
    declineLabel: "Decline",
    sound: true,
  });
  return { ringing: result.ringing, stop: () => (stopListening(), bridge.callRingStop(callId)) };
}
