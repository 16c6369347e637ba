declare const __SIGNALING_URL__: string;

/** WebSocket address of the signaling server, fixed when the page is built. */
export const SIGNALING_URL: string = __SIGNALING_URL__;
