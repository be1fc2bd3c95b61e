// Record shapes the shell reads (declared with the command map in shared/).
export type { ChapterHead, Project, Provider, StyleTemplate } from '../shared/records';
