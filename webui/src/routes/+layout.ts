// The interface is embedded in the executable and talks to the core through the bridge,
// so it only ever renders in the web view.
export const ssr = false;
export const prerender = false;
