// The page contract of NOXA Desktop: the object the desktop shell gives the product page
// as `window.__NOXA_DESKTOP__`, contract version 4.
//
// The object exists only inside the desktop shell. In an ordinary browser it is absent,
// so a page feature-tests it and takes its web path otherwise:
//
//     const desktop = window.__NOXA_DESKTOP__;
//     if (desktop && typeof desktop.setBadge === "function") {
//       desktop.setBadge(unread);
//     } else {
//       document.title = unread ? `(${unread}) NOXA` : "NOXA";
//     }
//
// Every member is additive across versions: test for the one member you are about to use
// (or `version >= n`). Every method returns a promise and never throws; the shell checks
// every argument. A rejection carries a plain string (never an Error object) naming what
// was wrong: an argument error that names the argument and the command, or
// "origin not permitted: <origin>" when the calling document is not on the product
// origin.
//
// The object is frozen and defined non-writable, non-configurable and non-enumerable on
// `window`. Subscriptions belong to the document: a navigation or a reload starts with
// none.

/** The answer of {@link NoxaDesktop.notify}. */
export interface NoxaNotifyResult {
  /** True when the notification was handed to the desktop. */
  delivered: boolean;
  /** The absolute product address a click on the notification opens, or null when there is none. */
  target: string | null;
  /** Why it was not delivered (for example "title was empty"); null when delivered. */
  reason: string | null;
}

/** What {@link NoxaDesktop.notify} shows. Texts are trimmed; titles are cut at 120 characters and bodies at 400, the last one "…". */
export interface NoxaNotice {
  /** The page's own identifier, used only in the shell's log when delivery fails. */
  id?: string | null;
  /** The first line; required. An empty title is answered with `delivered` false. */
  title: string;
  /** The message text; required, may be empty. */
  body: string;
  /** A second line. */
  subtitle?: string | null;
  /**
   * Where a click takes the page: an absolute address on the product origin, or a path
   * beginning with "/". Anything else means no target (the notification is still shown).
   */
  href?: string | null;
  /** True: no sound. */
  silent?: boolean;
}

/** The answer of {@link NoxaDesktop.setBadge}. */
export interface NoxaBadgeResult {
  /** True when the desktop accepted the badge change. */
  applied: boolean;
  /** The desktop platform: "linux" on Linux, "macos" on macOS. */
  platform: string;
  /** Why it was not applied (for example "the main window is gone"); null when applied. */
  reason: string | null;
}

/** An incoming call for {@link NoxaDesktop.callRing}. Texts are trimmed and cut like a notice's. */
export interface NoxaRing {
  /** The page's identifier of the call; required. A blank id is rejected with "a ring needs a callId". */
  callId: string;
  /** Who is calling; required. A blank title is rejected with "a ring needs a title". */
  title: string;
  /** What kind of call, for example "Incoming video call"; required, may be empty. */
  body: string;
  /** A second line of the notification. */
  subtitle?: string | null;
  /** Where a click on the notification's body takes the page (an address on the product origin). */
  href?: string | null;
  /** The caller's picture for the ring card; only an "https://" address of at most 120 characters is used. */
  avatarUrl?: string | null;
  /** The notification's accept button title; buttons appear only with both labels and a page that can answer. */
  acceptLabel?: string | null;
  /** The notification's decline button title. */
  declineLabel?: string | null;
  /** True: the notification plays the desktop's default sound. Otherwise it is silent. */
  sound?: boolean | null;
  /**
   * Ignored: the bridge always sends whether the page has an {@link NoxaDesktop.onCallAction}
   * subscriber at the moment of the ring.
   */
  canAnswer?: boolean;
}

/** The answer of {@link NoxaDesktop.callRing}. */
export interface NoxaRingResult {
  /** This call is the active ring after the request. A repeat of the ringing call id changes nothing. */
  ringing: boolean;
  /** The window was raised for this call by this request. */
  raised: boolean;
  /** A notification for this call was posted by this request (not when the window was already in front). */
  notified: boolean;
  /** Why something was not done; null otherwise. */
  reason: string | null;
}

/** The answer of {@link NoxaDesktop.callRingStop}. */
export interface NoxaRingStopResult {
  /** The given call was the active ring and has been released. */
  settled: boolean;
  /** When not settled: the call id that rings now, or null when no call rings. */
  stillRinging: string | null;
}

/** What the user did with the ring card or the ring notification's buttons. */
export type NoxaCallAction = "accept" | "decline";

/**
 * Whether this build of the desktop app may use a device at all (never whether the user
 * consented). Its keys depend on its state.
 */
export type NoxaReadiness =
  /** The build may ask; the user's consent arrives with the first real use. */
  | { state: "ready" }
  /** The build lacks what the desktop needs; nothing the user does can help, so do not try. */
  | { state: "missing"; missing: string[]; reason: string }
  /** The shell could not tell; behave exactly as on the web. */
  | { state: "unknown"; reason: string };

/** The desktop's colour scheme. */
export type NoxaColorScheme = "light" | "dark";

/** The platform the shell runs on; "unknown" when the shell did not say. */
export type NoxaPlatform = "macos" | "windows" | "linux" | "unknown";

/** Who answers `navigator.geolocation`: the shell itself, the webview's own provider, or "unknown". */
export type NoxaGeolocationMode = "shell" | "native" | "unknown";

/** Stops a subscription. Calling it again does nothing. */
export type NoxaUnsubscribe = () => void;

/** The bridge object, `window.__NOXA_DESKTOP__`. */
export interface NoxaDesktop {
  /** The contract version: 4. Versions only ever add members. */
  readonly version: number;
  /** The desktop platform. Since version 1. */
  readonly platform: NoxaPlatform;
  /**
   * The desktop's colour scheme at the moment of reading (the system's, not the page's own
   * theme setting). Since version 4.
   */
  readonly colorScheme: NoxaColorScheme;
  /** The desktop app's own version, for example "0.2.0" (never the web build's); "0.0.0" when unknown. Since version 1. */
  readonly appVersion: string;
  /**
   * Shows a native notification; a click brings the window forward and routes the page to
   * `href` (through {@link onNavigate}, or a page load when nobody handles it). Resolves as
   * soon as the notification is shown, without waiting for the user. Since version 1.
   */
  notify(notice: NoxaNotice): Promise<NoxaNotifyResult>;
  /**
   * Sets the number on the app's launcher icon; null, 0, a negative number or no argument
   * clears it. The count must be a whole number: a fraction is rejected. Since version 1.
   */
  setBadge(count?: number | null): Promise<NoxaBadgeResult>;
  /**
   * Subscribes to routing requests from the desktop (a notification click, a deep link).
   * The callback receives an absolute address on the product origin and should route in
   * place; when no subscriber returns normally the desktop loads the address instead.
   * Since version 1.
   */
  onNavigate(callback: (href: string) => void): NoxaUnsubscribe;
  /** Subscribes to the wake signal, sent every 60 seconds while the window is hidden or minimised: refresh the feed. Since version 1. */
  onWake(callback: () => void): NoxaUnsubscribe;
  /**
   * Rings for an incoming call: the window is raised and kept above others, a ring card
   * opens, and a notification is posted unless the window is already in front. The
   * notification gets answer buttons only when the page has an {@link onCallAction}
   * subscriber now. Rejects with "a ring needs a callId" or "a ring needs a title".
   * Since version 2.
   */
  callRing(ring: NoxaRing): Promise<NoxaRingResult>;
  /** Stops the ring of this call (answered, declined, cancelled or missed) and releases the window. Since version 2. */
  callRingStop(callId: string): Promise<NoxaRingStopResult>;
  /** Subscribes to the user's answer from the ring card or the notification's buttons. Since version 2. */
  onCallAction(callback: (callId: string, action: NoxaCallAction) => void): NoxaUnsubscribe;
  /** Whether this build may use the microphone and camera; ask before starting a call. Since version 2. */
  mediaReadiness(): Promise<NoxaReadiness>;
  /** Who answers `navigator.geolocation` in this app. Since version 3. */
  readonly geolocation: NoxaGeolocationMode;
  /**
   * Whether this build may use location; ask before the map tries to place the viewer.
   * Consent itself arrives with the first real request (a denial is error code 1 of
   * `navigator.geolocation`). Since version 3.
   */
  geolocationReadiness(): Promise<NoxaReadiness>;
  /**
   * Subscribes to changes of the desktop's colour scheme. Called on change only, never on
   * subscribing: read {@link colorScheme} for the current value. Since version 4.
   */
  onThemeChange(callback: (scheme: NoxaColorScheme) => void): NoxaUnsubscribe;
  /** @internal The shell's entry point for {@link onNavigate}; answers whether a subscriber handled it. */
  __navigate(href: string): boolean;
  /** @internal The shell's entry point for the colour scheme; answers whether a subscriber handled a change. */
  __theme(scheme: string): boolean;
  /** @internal The shell's entry point for {@link onWake}. */
  __wake(): boolean;
  /** @internal The shell's entry point for {@link onCallAction}. */
  __callAction(callId: string, action: string): boolean;
}

/** The configuration the shell writes before the bridge installs; the bridge removes it at once. */
export interface NoxaDesktopConfig {
  appVersion: string;
  geolocation: NoxaGeolocationMode;
  platform: NoxaPlatform;
}

declare global {
  interface Window {
    /** The desktop bridge; undefined in an ordinary browser. */
    readonly __NOXA_DESKTOP__?: Readonly<NoxaDesktop>;
    /** Present only while the bridge installs; a page never sees it. */
    __NOXA_DESKTOP_CONFIG__?: NoxaDesktopConfig;
  }
}
