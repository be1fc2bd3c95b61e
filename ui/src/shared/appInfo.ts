// What the core says about itself (`app_info`, asked in the boot's batch): the product name, its
// version (the page never hard-codes one), the data folder and whether the
// page runs inside a native window (window buttons are shown only there).
import { create } from 'zustand';

export interface AppInfo {
  name: string;
  version: string;
  dataDir: string;
  nativeWindow: boolean;
}

export const useAppInfo = create<AppInfo>(() => ({ name: '灯芯文坊', version: '', dataDir: '', nativeWindow: false }));

/** Takes the answer of `app_info` into the store (the boot asks for it in its batch). */
export function applyAppInfo(info: Record<string, unknown> | null | undefined): void {
  useAppInfo.setState({
    name: typeof info?.name === 'string' && info.name ? info.name : '灯芯文坊',
    version: typeof info?.version === 'string' ? info.version : '',
    dataDir: typeof info?.dataDir === 'string' ? info.dataDir : '',
    nativeWindow: info?.nativeWindow === true,
  });
}
