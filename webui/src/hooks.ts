import type { Reroute } from '@sveltejs/kit';

// The core opens windows at index.html (the page's file in the embedded assets); it is the
// one route of the app.
export const reroute: Reroute = ({ url }) => {
  if (url.pathname === '/index.html') return '/';
};
