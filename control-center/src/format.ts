/** A `createdAt` in seconds as a local date and time in the platform's default format. */
export function formatTimestamp(createdAtSeconds: number): string {
  return new Date(createdAtSeconds * 1000).toLocaleString();
}
