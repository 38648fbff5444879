// Size and date texts of the Maintenance and Backup tabs, and the request counter both tabs use
// to drop answers that arrive after the dialog moved on.

const KIB = 1024;
const MIB = 1024 * 1024;
const GIB = 1024 * 1024 * 1024;

/** Maintenance sizes: B, KB, MB with one decimal, GB with two. */
export function maintenanceSize(bytes: number): string {
  if (bytes < KIB) return `${bytes} B`;
  if (bytes < MIB) return `${(bytes / KIB).toFixed(1)} KB`;
  if (bytes < GIB) return `${(bytes / MIB).toFixed(1)} MB`;
  return `${(bytes / GIB).toFixed(2)} GB`;
}

/** Backup sizes: as maintenance sizes without the GB step. */
export function backupSize(bytes: number): string {
  if (bytes < KIB) return `${bytes} B`;
  if (bytes < MIB) return `${(bytes / KIB).toFixed(1)} KB`;
  return `${(bytes / MIB).toFixed(1)} MB`;
}

/** A backup time as local date and time; a text that is no date is shown as it is. */
export function backupDate(text: string, locale: string): string {
  const time = Date.parse(text);
  if (Number.isNaN(time)) return text;
  try {
    return new Date(time).toLocaleString(locale);
  } catch {
    return text;
  }
}

/** Counts requests; an answer counts only while its number is still the latest. */
export class RequestCounter {
  private value = 0;

  next(): number {
    this.value += 1;
    return this.value;
  }

  advance(): void {
    this.value += 1;
  }

  isLatest(ticket: number): boolean {
    return ticket === this.value;
  }
}
