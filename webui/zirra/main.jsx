// ZIRRA's page entry. Until the product's surface is built the page shows the shared frame
// with an empty surface; the product code goes in App (settings rows, control strip, surface).
import '../shared/app.css';
import { PageFrame, startPage } from '../shared/index.js';

// The drawing surface handed to the frame: the frame makes the stage (see startPage's notes in
// shared/frame.jsx) and calls create once it runs.
const surface = {
  fit: 'fill',
  create: () => ({}),
};

function App({ bridge, product }) {
  return <PageFrame bridge={bridge} product={product} surface={surface} />;
}

startPage({ product: 'ZIRRA', bridge: {}, App });
