import { mountPage } from '../mount';
import { MainWindow } from './MainWindow';

mountPage(MainWindow);
