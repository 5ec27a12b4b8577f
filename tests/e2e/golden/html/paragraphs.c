/*                                                                 Long paragraphs
                             PARAGRAPHS AND BREAKS
                                       
   This first paragraph is long enough to be wrapped several times by the
   layout. Its words are separated by single blanks and the line ends of the
   source become blanks as well, so that the words flow into lines of at most
   seventy-nine columns with the indent of the style Normal before each of
   them.
   
   A second paragraph,  with two blanks that stay two blanks, and a line
   broken by BR, then a rule:
   ___________________________________
   
A second heading

   Text right after a heading takes the style Normal again.
   
  A THIRD HEADING
  
       A quotation is indented on both sides.
     
                                                     The address, right-aligned
                                                                               
   The emphasis, strong, code and italic elements change nothing in the layout:
   a line end after the code element separates the words.
   Distribution R name additional arguments
   binomial binom size, prob
   Cauchy cauchy location, scale
   
   A table's cells are a blank apart, each row on a line. */
