// Page entry: mounts the root on #app. Nothing calls the program at load; the
// views make their own calls once mounted.
import { render } from 'preact';
import { App } from './app.jsx';
import { installDragRegions } from './plugins.js';
import './styles.css';

installDragRegions();
render(<App />, document.getElementById('app'));
