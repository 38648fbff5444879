import type { HandleClientError } from '@sveltejs/kit';

// Nothing else reports a failed navigation or render, so it reaches the log here.
export const handleError: HandleClientError = ({ error, status, message }) => {
  console.error(`Page error ${status}: ${message}`, error);
};
