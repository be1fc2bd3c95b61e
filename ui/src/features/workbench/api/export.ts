// Export of the book: as a download (in a browser tab), or written where the
// author chooses in the core's own save dialog (in the program's window).
import { invoke } from '../../../shared/bridge';
import type { ExportArgs } from '../../../shared/commands';

export const exportBook = (args: ExportArgs) => invoke('export_book', args, { quiet: true });
export const saveExportFile = (args: ExportArgs) => invoke('save_export_file', args, { quiet: true });
