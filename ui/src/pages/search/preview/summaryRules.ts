// Which files get an AI summary or caption, and the caption an image's
// indexed text already holds.

const IMAGE_EXTENSIONS = new Set(['jpg', 'jpeg', 'png', 'gif', 'bmp', 'webp', 'tiff', 'svg']);
const NEVER_SUMMARISED = new Set(
  'mp3 wav flac aac ogg wma m4a opus mp4 mkv avi mov wmv webm flv exe dll bin so dylib zip rar 7z tar gz'.split(
    ' ',
  ),
);
const GENERATED_SUFFIXES = [
  '.min.js',
  '.min.css',
  '.min.map',
  '.min.js.map',
  '.min.css.map',
  '.bundle.js',
  '.chunk.js',
  '.js.map',
  '.css.map',
  '.d.ts',
];
const GENERATED_FOLDERS = [
  '/node_modules/',
  '/vendor/',
  '/dist/',
  '/build/',
  '/.next/',
  '/.nuxt/',
  '/target/debug/',
  '/target/release/',
  '/__pycache__/',
  '/.git/',
  '/wp-includes/js/dist/',
  '/wp-includes/blocks/',
  '/wp-admin/js/',
  '/wp-content/plugins/',
  '/wp-content/themes/',
];

const bare = (extension: string) => extension.replace(/^\./, '').toLowerCase();

export const isImageExtension = (extension: string) => IMAGE_EXTENSIONS.has(bare(extension));

export function isGeneratedCodePath(path: string, filename: string): boolean {
  const name = filename.toLowerCase();
  const folder = path.toLowerCase().replace(/\\/g, '/');
  return (
    GENERATED_SUFFIXES.some((suffix) => name.endsWith(suffix)) ||
    GENERATED_FOLDERS.some((part) => folder.includes(part))
  );
}

export interface SummaryTarget {
  file_path: string;
  filename: string;
  extension: string;
}

/** True for files that get neither a summary nor a caption. */
export function summarySkipped(file: SummaryTarget, summariesOn: boolean, lite: boolean): boolean {
  if (NEVER_SUMMARISED.has(bare(file.extension))) return true;
  if (isImageExtension(file.extension)) return false;
  return isGeneratedCodePath(file.file_path, file.filename) || lite || !summariesOn;
}

const CAPTION = /ai description:\s*([\s\S]*?)(?=\s(?:image:|ocr text:|transcript:)|$)/i;

/** The caption in an image's indexed text; null when it says nothing. */
export function imageCaption(chunkText: string): string | null {
  const caption = CAPTION.exec(chunkText)?.[1]?.trim() ?? '';
  return caption.length >= 3 && /[\p{L}\p{N}]/u.test(caption) ? caption : null;
}
