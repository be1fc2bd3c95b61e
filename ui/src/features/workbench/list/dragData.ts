// The drag type of a chapter row. A type of our own: the text area and any
// other drop target that accepts text never receive a chapter id as text.
export const CHAPTER_MIME = 'application/x-quillnest-chapter';
