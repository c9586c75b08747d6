import { mountPage } from '../mount';
import { TrayPopup } from './TrayPopup';

mountPage(TrayPopup, 'tray-popup-body');
