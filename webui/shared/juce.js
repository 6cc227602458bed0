// JUCE's page-side module, resolved at build time from the installed JUCE tree.
export {
  getNativeFunction,
  getSliderState,
  getToggleState,
  getComboBoxState,
  getBackendResourceAddress,
  ControlParameterIndexUpdater,
} from 'juce-frontend';
