import { createRoot } from 'react-dom/client';
import '@fontsource-variable/sora';
import '@fontsource-variable/manrope';
import '@fontsource/jetbrains-mono/500.css';
import '@fontsource/jetbrains-mono/700.css';
import './styles.css';
import { AppShell } from './shell.jsx';

createRoot(document.getElementById('root')).render(<AppShell />);
