import { mountPage } from '../mount';
import { SearchOverlay } from './SearchOverlay';

mountPage(SearchOverlay, 'search-overlay-body');
