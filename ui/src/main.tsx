// Entry of the page: takes the access token from the address, sends the
// boot's one request (the core answers it while the first frame is drawn),
// installs the error panel, and renders the root.
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { boot } from './app/boot';
import { Root } from './app/Root';
import { initToken } from './shared/bridge';
import { installErrorPanel } from './shared/errorPanel';
import './styles.css';
import iconUrl from '../../packaging/icon/quillnest.svg';

/** The tab's and the window's favicon: the program's icon. */
function installFavicon() {
  const link = document.createElement('link');
  link.rel = 'icon';
  link.type = 'image/svg+xml';
  link.href = iconUrl;
  document.head.appendChild(link);
}

initToken();
void boot();
installFavicon();
installErrorPanel();
createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <Root />
  </StrictMode>,
);
