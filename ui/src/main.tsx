// Entry of the page: takes the access token from the address, installs the
// error panel, and renders the root.
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { Root } from './app/Root';
import { initToken } from './shared/bridge';
import { installErrorPanel } from './shared/errorPanel';
import './styles.css';

initToken();
installErrorPanel();
createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <Root />
  </StrictMode>,
);
