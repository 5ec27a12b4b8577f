/*                                                                    Nested lists
                              LISTS INSIDE LISTS
                                       
   Items carry no bullets; a nested list starts new paragraphs of the same
   style.
   
      First item of the outer list
      
      Second item, with an inner list:
      
      inner one
      
      inner two, long enough to run past the end of the line so that the list
      style wraps it at its indent
      
      inner three
      
      Third item after the inner list
      
   A menu:
   
 open
 close
 
   A directory list puts items at tab stops:
   
                        alpha                   beta
gamma                   delta

   Text after the lists. */
